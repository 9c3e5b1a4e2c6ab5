/*
 * Hands the process over to VorakMain, whose result becomes the exit code.
 */
#include "vorak/vorak_main.h"

int main() { return vorak::VorakMain(); }
