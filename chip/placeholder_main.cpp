/*
 * A stand-in for the firmware's main, for as long as the firmware has none: the image still
 * links and starts, and then waits. The firmware's own main replaces this weak one.
 */
__attribute__((weak)) int main()
{
    for (;;) {
        __asm__ volatile("");
    }
}
