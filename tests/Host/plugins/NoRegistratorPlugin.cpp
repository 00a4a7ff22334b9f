// A shared library that is not a plug-in: it exports a function, but no Registrator.
extern "C" __attribute__((visibility("default"))) int NotARegistrator() {
    return 1;
}
