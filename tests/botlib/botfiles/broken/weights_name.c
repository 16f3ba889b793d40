/* The keyword is weights with an s, where weight is expected. */
weights "typo" return 1;
