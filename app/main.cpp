#include <iostream>

// The window and the command table come later; until then the program says what it is.
int main() {
    std::cout << "Morvell: the desktop window is not built yet.\n";
    return 0;
}
