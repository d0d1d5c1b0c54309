" VELDAR programs
au BufRead,BufNewFile *.vls,*.VLS setfiletype veldar
