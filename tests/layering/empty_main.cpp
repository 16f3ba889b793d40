// Linked with one engine library whole; never run.
int main() { return 0; }
