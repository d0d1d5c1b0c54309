/*
 * Maps message numbers to fixed German texts, written in Latin-1 through byte escapes, and formats
 * line numbers for display. Numbers are grouped by hundreds: 100s for errors in a program's
 * structure and names, 200s for errors at run time, 300s for file reading and writing, 500s for
 * ODBC, 600s for tables, 800s for loading and usage texts, 900s for loading and compiling, and 999
 * for an interrupted program. Texts ending in ": " are the first half of a message, with a name or
 * value placed after them. Any number not listed falls through to one shared fallback text.
 */
#include "engine/messages.hpp"

#include <cstdio>

namespace veldar {

// The result views a string literal, so it stays valid for the whole run.
std::string_view message_text(int n) {
  switch (n) {
    case 100: return "Systemvariable unbekannt: ";
    case 101: return "Funktion unbekannt: ";
    case 102: return "Befehl unbekannt: ";
    case 103: return "Integer-Variable erwartet!";
    case 104: return "Dateikennung erwartet!";
    case 105: return "Tabellenkennung erwartet!";
    case 106: return "ENDIF bzw. ELSE nicht gefunden!";
    case 107: return "ENDIF nicht gefunden!";
    case 108: return "Zu tiefe WHILE-Verschachtelung!";
    case 109: return "WEND nicht gefunden!";
    case 110: return "WHILE fehlt!";
    case 111: return "GOSUB/PROC fehlt!";
    case 112: return "PROC fehlt!";
    case 113: return "Label nicht gefunden: ";
    case 114: return "Zu tiefe GOSUB/PROC-Verschachtelung!";
    case 115: return "ENDPROC nicht gefunden!";
    case 116: return "\"DIM%\" darf nur einmal vorkommen!";
    case 117: return "\"DIM&\" darf nur einmal vorkommen!";
    case 118: return "\"DIM$\" darf nur einmal vorkommen!";
    case 119: return "\"DIM!\" darf nur einmal vorkommen!";
    case 120: return "STARTPRINT fehlt!";
    case 121: return "Bereichs-Variable erwartet!";
    case 200: return "Ung\xFCltiger Funktionswert!";
    case 201: return "Division durch 0!";
    case 202: return "Falscher Typ f\xFCr @DTOC$ !";
    case 203: return "Falscher Typ f\xFCr @CTOD$ !";
    case 204: return "String-Index ist < 1 !";
    case 205: return "Substring-Nr ist < 1 !";
    case 206: return "So viele Elemente sind nicht da!";
    // The literal is split after the byte escape because a hex escape takes every hex digit that
    // follows; written together, "\xFCb" would be read as one escape.
    case 207: return "Bereichsgrenze \xFC" "berschritten: ";
    case 208: return "Kommandozeilenparameter fehlt!";
    case 209: return "Datei nicht gefunden: ";
    case 210: return "Dateinummer falsch!";
    case 211: return "Parameterzahl falsch!";
    case 212: return "Zu wenig Parameter!";
    case 213: return "Funktionsargument fehlt!";
    case 214: return "Keine Zahl: ";
    case 215: return "Variable nicht declariert: ";
    case 216: return "Falscher Parametertyp: ";
    case 217: return "Integer-Variablen ersch\xF6pft!";
    case 218: return "LongInt-Variablen ersch\xF6pft!";
    case 219: return "String-Variablen ersch\xF6pft!";
    case 220: return "Float-Variablen ersch\xF6pft!";
    case 221: return "W\xE4hrend der Druckausgabe verboten: ";
    case 222: return "Box nicht innerhalb des Fensters!";
    // Split for the same reason: "e" is a hex digit and would otherwise join the escape.
    case 223: return "Negative Fenstergr\xF6\xDF" "e!";
    case 224: return "ICON nicht vorhanden: ";
    case 225: return "ICON nicht vorhanden! (Nur 0..4)";
    case 226: return "Fehler bei der Men\xFC" "erstellung!";
    case 227: return "Zu tiefe Men\xFCverschachtelung!";
    case 228: return "Bitmap nicht ladbar: ";
    case 229: return "Bitmap konnte nicht gespeichert werden: ";
    case 230: return "Cursor nicht vorhanden! (Nur 0..11)";
    case 231: return "Nur 0 bis 9999 Elemente erlaubt!";
    case 232: return "Zu viele Elemente!";
    case 233: return "Das Element gibt es nicht!";
    case 234: return "Fehler bei der Tonerzeugung!";
    case 235: return "Drucken ist nicht m\xF6glich!";
    case 236: return "Fehler bei der HardCopy!";
    case 237: return "Der Befehl setzt ein Fenster vorraus!";
    case 238: return "Stringende fehlt!";
    case 239: return "Bereichs-Variablen ersch\xF6pft!";
    case 240: return "Kein Speicher f\xFCr Bereichs-Variable!";
    case 241: return "Bereichsvariable schon DIMensioniert!";
    case 242: return "Ung\xFCltiges Fenster-Handle!";
    case 300: return "Datei kann nicht gelesen werden: ";
    case 301: return "Datei kann nicht erzeugt werden: ";
    case 302: return "Fehler beim Lesen: ";
    case 303: return "Fehler beim Schreiben: ";
    case 500: return "ODBC ist nicht initialisiert!";
    case 501: return "Fehler bei der ODBC-Initialisierung!";
    case 502: return "ODBC.DLL nicht gefunden!";
    case 503: return "ODBC-Fehler";
    case 504: return " S\xE4tze bearbeitet!";
    case 505: return "Operation erfolgreich!";
    case 506: return "Ergebnisdatei kann nicht ge\xF6" "ffnet werden!";
    case 507: return "Zu gro\xDF" "e Ergebnismenge!";
    case 600: return "dB-Fehler: ";
    case 601: return "Datei nicht gefunden";
    case 602: return "Doppelter Feldname";
    case 603: return "Ung\xFCltige Feldl\xE4nge";
    case 604: return "Ung\xFCltige Dezimalstellen";
    case 605: return "Index-Datei nicht in Ordnung";
    case 606: return "Feld nicht gefunden";
    case 607: return "Dateiname fehlerhaft";
    case 608: return "Schl\xFCsselfeld nicht in Ordnung";
    case 609: return "Tabellennummer falsch!";
    case 610: return "Tabellennummer noch nicht vergeben!";
    case 611: return "Formel nicht in Ordnung";
    case 612: return "Feld beim Lesen nicht gefunden";
    case 613: return "Feldnummer beim Lesen nicht gefunden";
    case 614: return "Feld zum Schreiben nicht gefunden";
    case 615: return "Feldnr. zum Schreiben nicht gefunden";
    case 800: return "Datei laden:";
    case 801: return "";
    case 802: return "Aufruf mit: VELDLX <Dateiname>";
    case 803: return "Aufruf mit: VLDRRUN <Dateiname>";
    case 804: return "Aufruf mit: VLDRCOMP <Dateiname>";
    case 900: return "Dieser Befehl ist nicht vorhanden!";
    case 901: return "Nur 9999 Zeilen sind erlaubt!";
    // The 254 in this text matches the loader's test, which rejects joined statements longer than
    // 254 characters.
    case 902: return "Zeile zu lang (max. 254 Zeichen)!";
    case 903: return "INCLUDE-Datei nicht gefunden!";
    case 904: return "INCLUDE-Verschachtelung verboten!";
    case 905: return "Keine VELDLINUX Datei!";
    case 906: return "Programmdatei fehlerhaft!";
    case 907: return "Compiliere Zeile";
    case 908: return "Programm:";
    case 909: return "VELDAR Entwicklerteam\r\n(c) 2026 VELDAR Projekt\r\n\r\nProgramm erfolgreich compiliert!";
    // 999 is kLoadInterrupted, and run_process writes this text when an interrupt stopped the run.
    case 999: return "Programm abgebrochen!";
    // Both a negative number and an unlisted one land here.
    default: return "UNERWARTETER FEHLER!";
  }
}

std::string line_number_text(int n, int width) {
  char buf[24];
  // "%*d" takes the width from its argument, so 42 at width 5 gives "   42"; a wider number is not
  // cut to fit, a negative width pads on the right, and snprintf keeps at most 23 characters.
  std::snprintf(buf, sizeof buf, "%*d", width, n);
  return buf;
}

}  // namespace veldar
