/* A well-formed iteminfo comes first, then a definition of another kind. */
iteminfo "a" { name "A" }
weaponinfo "b" { name "B" }
