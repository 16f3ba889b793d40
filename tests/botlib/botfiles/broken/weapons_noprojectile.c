/* Has a number and a name but refers to no projectile. */
weaponinfo { number 2 name "Gun" }
