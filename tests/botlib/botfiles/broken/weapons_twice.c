/* Two weapons claim number 3; name and speed tell them apart. */
projectileinfo { name "p" damage 1 }
weaponinfo { number 3 name "First" projectile "p" speed 100 }
weaponinfo { number 3 name "Second" projectile "p" speed 200 }
