/* Returns the word fast where a number would have to stand. */
weight "bad" return fast;
