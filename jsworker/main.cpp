#include "jsworkermain.h"

int main() { pellix::jsworker::JSWorkerMain::run(); }
