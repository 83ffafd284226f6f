/* A library that is not a PKCS#11 module but depends on one: the test module's
 * entry points are reachable through it, and must not be taken for its own. */
int p11_dependiente(void) { return 0; }
