// The shared library holds the whole of corvid_core; nothing runs at load:
// Linux sockets need no start-up, and the library folder is not used.
