.pragma library

// Depth-first search for an item by its objectName (the accessibility identifier).
function find(item, name) {
    if (!item)
        return null
    if (item.objectName === name)
        return item
    for (let i = 0; i < item.children.length; ++i) {
        const found = find(item.children[i], name)
        if (found)
            return found
    }
    return null
}
