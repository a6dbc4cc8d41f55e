// The owner of a shared precompiled header needs one source of its own.
int main() { return 0; }
