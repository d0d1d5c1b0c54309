/*
 * Reads a "#n" slot number: skips or demands the "#" as the rule says, scans n, and returns it if
 * within 1..max, else 0 after raising the rule's error.
 */
#include "engine/kit.hpp"

namespace veldar {

int read_slot(Engine& e, int terminator, const SlotRule& rule) {
  if (rule.trim) e.trim_args();
  const bool hash = !e.args.empty() && e.args.front() == '#';
  switch (rule.hash) {
    case SlotRule::Present:
      ++e.args.b;
      break;
    case SlotRule::Optional:
      if (hash) ++e.args.b;
      break;
    case SlotRule::Required:
    case SlotRule::Refused:
      if (hash)
        ++e.args.b;
      else
        e.raise_error(rule.missing_hash);
      break;
  }
  e.scan(terminator);
  // A Refused slot without "#" has already raised its error, so n is scanned but never
  // range-checked.
  if (rule.hash == SlotRule::Refused && !hash) return 0;
  const int32_t n = rule.by_long ? e.cur.l : e.cur.i;
  // Under kFileStatementSlot, n = 9 exceeds max 8, raises 210 and yields 0.
  if (n < 1 || n > rule.max) {
    e.raise_error(rule.out_of_range);
    return 0;
  }
  return static_cast<int>(n);
}

}  // namespace veldar
