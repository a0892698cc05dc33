/* A C client of the 32-bit DLL: its declarations come from tarnix.h with
   __stdcall, so it links only when the import library binds the decorated
   names _dsc_Name@N. It is built, not run (no 32-bit Windows here). */
#include <stdio.h>

#include "tarnix.h"

static int32_t DSC_CALL found(DSINFO *info) {
  (void)info;
  return 1;
}

int main(void) {
  DSINFO d = {0};
  int32_t session = -1;
  SYSTEMTIME st = {0};
  int32_t zone = 0;
  int32_t r;
  dsc_SetSearchOpt(1000, 4);
  r = dsc_EnumSearch((int32_t)0xffffffffu, found);
  if (dsc_Attach(&d, &session) == DSC_OK) {
    dsc_LibSetUpgTimeout(session, 60000);
    dsc_Detach(session);
  }
  printf("%d %d %d\n", (int)r, (int)dsc_Get_TimeZone_Index(0, &zone), (int)dsc_GetWinTime(0, &st));
  return 0;
}
