// The program's entry. The window shell is wired in here once it exists; until then the
// program reports its version and exits.
#include <cstdio>

int main() {
    std::printf("CorbelWick %s\n", CORBELWICK_VERSION_TEXT);
    return 0;
}
