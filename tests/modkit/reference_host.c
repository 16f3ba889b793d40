/* A host for the test module linked straight in, with no engine: the reference
 * that the translated image is checked against. Prints one line per command. */
#include <stdio.h>
#include <stdint.h>
#include <stdarg.h>
#include <string.h>
#include <math.h>
intptr_t (*modkit_syscall)(intptr_t, ...);
int vmMain(int, int, int, int);
static float F(intptr_t w){ union{int i; float f;} u; u.i=(int)w; return u.f; }
static intptr_t W(float f){ union{int i; float f;} u; u.f=f; return u.i; }
static intptr_t sc(intptr_t n, ...) {
  va_list ap; va_start(ap, n); intptr_t a[4]; for(int i=0;i<4;i++) a[i]=va_arg(ap,intptr_t); va_end(ap);
  switch(n){
  case 0: printf("PRINT: %s\n",(char*)a[0]); return 0;
  case 3: return vmMain((int)a[0],(int)a[1],(int)a[2],0);
  case 4: return (int)a[0]+(int)a[1]+(int)a[2];
  case 5: return W(F(a[0])*F(a[1]));
  case 100: return (intptr_t)memset((void*)a[0],(int)a[1],(size_t)a[2]);
  case 101: return (intptr_t)memcpy((void*)a[0],(void*)a[1],(size_t)a[2]);
  case 102: return (intptr_t)strncpy((char*)a[0],(char*)a[1],(size_t)a[2]);
  case 103: return W(sinf(F(a[0]))); case 104: return W(cosf(F(a[0])));
  case 106: return W(sqrtf(F(a[0]))); case 110: return W(floorf(F(a[0]))); case 111: return W(ceilf(F(a[0])));
  }
  printf("bad syscall %d\n",(int)n); return 0;
}
int main(void) {
    modkit_syscall = sc;
 int args[14][3]={{20},{100},{5},{7},{10},{3},{1},{5},{1234},{77},{-100,7},{5},{0x5a},{0}};
 for(int c=0;c<14;c++) printf("%d %d\n", c, vmMain(c,args[c][0],args[c][1],args[c][2]));
}
