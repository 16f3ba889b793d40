// no items
