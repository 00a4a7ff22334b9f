// A plug-in that calls a function no library defines: built as a module (undefined symbols
// allowed), it links, but a loader must refuse it when it loads, not when the call is made.
extern "C" void QuorlenTestFunctionNoLibraryDefines();

extern "C" __attribute__((visibility("default"))) void Registrator(void*) {
    QuorlenTestFunctionNoLibraryDefines();
}
