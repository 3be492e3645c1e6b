/*
 * Entry point only: the process exit status comes straight from run().
 */
#include "run.h"

int main() {
  return morvane::run();
}
