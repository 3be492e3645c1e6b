#include "run.h"

int main() {
  morvane::run();
}
