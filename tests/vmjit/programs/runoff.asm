; No procedure at all: instruction 0 is the last, an OP_UNDEF. Running off the
; end of the code reaches an error, not the code after it.
.code
    undef
