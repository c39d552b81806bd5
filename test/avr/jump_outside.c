/* A firmware that jumps past the end of the flash. */
int main(void)
{
    void (*nowhere)(void) = (void (*)(void))0x7FF0;
    nowhere();
    return 0;
}
