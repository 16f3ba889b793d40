/* A bare word that opens no definition and has no block. */
word
