/* The body is well formed; the keyword armorinfo is the error. */
armorinfo { name "p" }
