/* The projectile is defined first, so the name alone is missing. */
projectileinfo { name "p" }
weaponinfo { number 2 projectile "p" }
