/* The public header compiled as plain C, calling both functions on the worked example. */
#include "zelv.h"

#include <stdint.h>
#include <stdio.h>

/* Mismatches are counted, not fatal, so one run reports them all before main turns the count into
   its exit status. */
static int failures = 0;

static void expect_equal(const char* what, int32_t actual, int32_t expected) {
  if (actual != expected) {
    fprintf(stderr, "%s: got %ld, expected %ld\n", what, (long)actual, (long)expected);
    ++failures;
  }
}

int main(void) {
  /* Series 0 = 1, 3, 4, 8, 9 and series 1 = 2, 5, 6, 10. */
  const int32_t times[] = {1, 3, 4, 8, 9, 2, 5, 6, 10};
  /* One entry more than there are series: series 1 is elements 5 to 8, ending before starts[2] =
     9. */
  const int32_t starts[] = {0, 5, 9};
  const int32_t nseries = 2;
  const int32_t maxpoints = 4;
  const int32_t expected_refresh[] = {2, 5, 8, 10};
  /* Series after series, four cells each: at refresh time 5, series 0 has three stamps (1, 3, 4)
     and series 1 two (2, 5). */
  const int32_t expected_positions[] = {1, 3, 4, 5, 1, 2, 3, 4};
  int32_t refresh[4] = {0};
  int32_t positions[8] = {0};
  int32_t npoints = -1;
  int i;

  expect_equal("nsmaller(0, 1, 4)", nsmaller(times, starts, 0, 1, 4), 3);
  /* This stretch spans both series; 8 ends the run, so the later 2, 5 and 6 don't count. */
  expect_equal("nsmaller(0, 2, 7)", nsmaller(times, starts, 0, 2, 7), 3);
  expect_equal("nsmaller(1, 2, 100)", nsmaller(times, starts, 1, 2, 100), 4);

  refreshpoints(times, starts, refresh, &nseries, &npoints, positions, &maxpoints);
  expect_equal("npoints", npoints, 4);
  for (i = 0; i < 4; ++i) {
    expect_equal("refresh", refresh[i], expected_refresh[i]);
  }
  for (i = 0; i < 8; ++i) {
    expect_equal("positions", positions[i], expected_positions[i]);
  }
  if (failures == 0) {
    printf("worked example: npoints 4, refresh 2 5 8 10, positions 1 3 4 5 1 2 3 4\n");
  }
  return failures == 0 ? 0 : 1;
}
