/* The names differ in case: "p" is defined, "P" is wanted. */
projectileinfo { name "p" }
weaponinfo { number 1 name "Gun" projectile "P" }
