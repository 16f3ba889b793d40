projectileinfo { name "p" }
weaponinfo { number 31 name "Last" projectile "p" }
weaponinfo { number 32 name "Past" projectile "p" }
