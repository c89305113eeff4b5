/* dloadSample.cpp --
 *    A tiny shared library for the dynamic-library tests: one function
 *    and one global symbol whose value is zero.
 */
extern "C" {

__attribute__((visibility("default"))) int
VmaDLoadSampleAnswer()
{
   return 42;
}

}

/* An absolute symbol of value 0: dlsym finds it and yields null. */
asm(".globl VmaDLoadSampleZero\n"
    ".set VmaDLoadSampleZero, 0\n");
