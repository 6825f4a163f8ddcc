/*
 * Hands the worker a wall clock and never gets control back.
 */
#include "jsworkermain.h"

int main() {
    const pellix::js::JSWallClock clock;
    pellix::jsworker::JSWorkerMain::run(clock);
}
