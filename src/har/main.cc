// quenda-har: turns a browser's HAR recording into a workspace, a request
// file and the expected replies that the browser saw.
#include "har/cli.h"

int main(int argc, char** argv) { return quenda::har::runQuendaHar(argc, argv); }
