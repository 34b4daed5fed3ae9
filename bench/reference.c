/* The least this job can cost: the same dialogue in plain C with stdio, the
 * same texts and arithmetic, for piped input. It is the yardstick for the
 * program's start-up, memory and instructions (bench/compare.sh), not a
 * second implementation: it has no terminal handling at all. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint32_t state = 1;

static int16_t next(void) {
  state = state * 22695477u + 1u;
  return (int16_t)((state >> 16) & 0x7FFF);
}

static int16_t draw(int16_t bound) {
  return (int16_t)((int32_t)next() * (int32_t)bound / 32768);
}

static int16_t average(int16_t max, int16_t finalnum) {
  int16_t num[1000];
  int32_t total = finalnum;
  for (int i = 0; i < 1000; ++i) num[i] = draw(max);
  for (int i = 0; i < 1000; ++i) total += num[i];
  total /= 1000;
  return (int16_t)(total < 0 ? -total : total);
}

int main(void) {
  long max = 0;
  printf("The random number will be between one and a number.\n");
  printf("What do you want the max number to be?  ");
  fflush(stdout);
  if (scanf("%li", &max) != 1) max = 0;
  int16_t finalnum = average((int16_t)max, 0);
  printf("\nThe (truly) random number generated between 1 and %d was %d.",
         (int)(int16_t)max, (int)finalnum);
  printf("\n\nHit enter to quit.  ");
  fflush(stdout);
  (void)getchar(); /* the line end after the number */
  (void)getchar(); /* the key */
  return 0;
}
