// The DllMain of a DLL that defines none of its own.
extern "C" int __stdcall DllMain(void*, unsigned long, void*)
{
    return 1;
}
