// Entry point of kivo-chat. The window and screenshot mode arrive with the
// application shell; until then the program says so instead of pretending.
#include <cstdio>

int main() {
    std::fputs("kivo-chat: the application window is not built yet\n", stderr);
    return 1;
}
