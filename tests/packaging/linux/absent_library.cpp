// A library the test program links against and the setup never finds.
int kelmora_absent_function() { return 0; }
