// tollamo.com: the console launcher of the Windows program (main/console_launcher.hpp).
#include "main/console_launcher.hpp"

int main() {
  return tollamo::app::run_console_launcher();
}
