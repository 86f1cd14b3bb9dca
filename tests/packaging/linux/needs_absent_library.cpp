// A launcher stand-in whose shared library the system lacks, as a player's
// system without WebKitGTK would.
int kelmora_absent_function();
int main() { return kelmora_absent_function(); }
