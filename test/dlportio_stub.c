/* Stand-ins for a DlPortIO.dll the library cannot use: built for the other
 * bitness (the two functions present, never called), or of this bitness
 * but without the two functions (VEXLOR_STUB_WITHOUT_PORT_FUNCTIONS). */
#ifdef VEXLOR_STUB_WITHOUT_PORT_FUNCTIONS
__declspec(dllexport) int stub_version(void)
{
    return 1;
}
#else
__declspec(dllexport) void __stdcall DlPortWritePortUchar(unsigned long port, unsigned char value)
{
    (void)port;
    (void)value;
}

__declspec(dllexport) unsigned char __stdcall DlPortReadPortUchar(unsigned long port)
{
    (void)port;
    return 0xFF;
}
#endif
