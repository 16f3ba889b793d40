; One instruction, an OP_UNDEF: running off the end of the code.
.code
    undef
;! case 0 0 stops
