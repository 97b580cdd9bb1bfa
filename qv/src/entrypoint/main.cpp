// The program's entry. Kept alone in its file so that test programs linking the
// engine keep their own main.
#include "qv/src/entrypoint/qv_engine.h"

int main(int argc, char** argv) { return qv_main(argc, argv); }
