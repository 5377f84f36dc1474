#pragma once

namespace widgets {

// Makes what the program prints reach the terminal it was started from. A Windows program
// without a console of its own has no standard output unless its parent handed one over;
// elsewhere the streams are there already and this does nothing.
void useParentConsole();

} // namespace widgets
