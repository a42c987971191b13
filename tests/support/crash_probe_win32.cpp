// Stands in for a program that crashes: it ends by writing through a null pointer, an access violation.
int main()
{
    volatile int* pNowhere = nullptr;
    *pNowhere = 1;
    return 0;
}
