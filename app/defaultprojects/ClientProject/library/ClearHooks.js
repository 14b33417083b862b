// Removes every hook: the forwarding server passes the answers on unchanged.
clearAllHooks();
print("No hooks any more.");
