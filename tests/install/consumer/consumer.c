/* A program outside the source tree that uses the installed Tarnix: asks the
   device at argv[1] with a directed search and prints its MAC address. Exit 0
   only when exactly that device answered with the MAC given as argv[2]. */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <tarnix.h>

static int found;
static char mac_text[18];

static int32_t DSC_CALL on_device(DSINFO *info) {
    if (info == NULL) return 0; /* one round is enough for a directed search */
    ++found;
    sprintf(mac_text, "%02x:%02x:%02x:%02x:%02x:%02x", info->mac[0], info->mac[1], info->mac[2], info->mac[3],
            info->mac[4], info->mac[5]);
    return 1;
}

int main(int argc, char **argv) {
    struct in_addr address;
    int32_t result;
    if (argc != 3 || inet_pton(AF_INET, argv[1], &address) != 1) {
        fprintf(stderr, "usage: consumer IPV4 MAC\n");
        return 2;
    }
    dsc_SetSearchOpt(500, 3);
    result = dsc_EnumSearch((int32_t)address.s_addr, on_device);
    printf("tarnix %s: search %s, %d found, MAC %s\n", TARNIX_VERSION_STRING, tarnix_result_text(result), found,
           mac_text);
    return result == DSC_OK && found == 1 && strcmp(mac_text, argv[2]) == 0 ? 0 : 1;
}
