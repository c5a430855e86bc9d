// The floor a program's cost is measured against: start-up and exit, nothing else.
extern "C" int main()
{
    return 0;
}
