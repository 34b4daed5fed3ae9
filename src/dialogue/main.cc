// The dialogue: asks for a maximum and reports the "(truly) random number"
// for it, then waits for one key.
#include <cstdint>

#include "console/front.h"
#include "generation/generate.h"

using truly::console::cin;
using truly::console::clrscr;
using truly::console::cout;
using truly::console::getch;
using truly::generation::generate;

int main() {
  std::int16_t finalnum = 0;
  std::int16_t max = 0;

  clrscr();
  cout << "The random number will be between one and a number.\n";
  cout << "What do you want the max number to be?  ";
  cin >> max;

  finalnum = generate(max, finalnum);

  cout << "\nThe (truly) random number generated between 1 and " << max
       << " was " << finalnum << ".";
  cout << "\n\nHit enter to quit.  ";
  getch();
  return 0;
}
