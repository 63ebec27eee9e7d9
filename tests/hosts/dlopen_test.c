/*
 * A plain-C host that finds the library as R and Python do: it opens the shared library by file
 * name with dlopen, looks both exports up by name with dlsym, lays the series out, sizes the
 * outputs from the shortest series and calls them.
 *
 *   zelv-dlopen-test LIBRARY
 */
#define _POSIX_C_SOURCE 200809L

#include "zelv.h"

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef int32_t (*nsmaller_fn)(const int32_t*, const int32_t*, int32_t, int32_t, int32_t);
typedef void (*refreshpoints_fn)(const int32_t*, const int32_t*, int32_t*, const int32_t*, int32_t*,
                                 int32_t*, const int32_t*);

enum { MAX_STAMPS = 16, MAX_SERIES = 4, MAX_POINTS = 8 };

/* One call of refreshpoints: the series' stamps one after another, their lengths, and the
   expected refresh times and counts (row after row, one count per series in each row). */
struct refresh_case {
  const char* name;
  int32_t nseries;
  int32_t lengths[MAX_SERIES];
  int32_t times[MAX_STAMPS];
  int32_t npoints;
  int32_t refresh[MAX_POINTS];
  int32_t counts[MAX_POINTS * MAX_SERIES];
};

static const struct refresh_case refresh_cases[] = {
    {"worked example",
     2,
     {5, 4},
     {1, 3, 4, 8, 9, 2, 5, 6, 10},
     4,
     {2, 5, 8, 10},
     {1, 1, 3, 2, 4, 3, 5, 4}},
    {"equal stamps share a point", 1, {3}, {3, 3, 7}, 2, {3, 7}, {2, 3}},
    {"stamps below 0 share time 0", 1, {3}, {-3, -1, 2}, 2, {0, 2}, {2, 3}},
    {"exhausted at the first point", 2, {1, 3}, {5, 1, 2, 3}, 1, {5}, {1, 3}},
    {"one exhausted, the other not", 2, {2, 2}, {1, 2, 2, 3}, 1, {2}, {2, 1}},
    {"three series", 3, {3, 2, 3}, {1, 4, 9, 2, 7, 3, 5, 8}, 2, {3, 7}, {1, 1, 1, 2, 2, 2}},
};

struct nsmaller_case {
  int32_t first, end, limit, expected;
};

/* On series 0 = 1, 3, 4, 8, 9 and series 1 = 2, 5, 6, 10. */
static const struct nsmaller_case nsmaller_cases[] = {
    {0, 1, 4, 3}, {0, 1, 3, 2}, {0, 1, 0, 0}, {1, 2, 100, 4}, {0, 2, 100, 9},
    {0, 2, 9, 8}, {0, 2, 7, 3}, {1, 1, 5, 0}, {1, 0, 5, 0},
};

static int failures = 0;

static void expect(const char* name, const char* what, int32_t actual, int32_t expected) {
  if (actual != expected) {
    fprintf(stderr, "%s: %s is %ld, expected %ld\n", name, what, (long)actual, (long)expected);
    ++failures;
  }
}

/* The road of one request: lay out, size from the shortest series, call, read npoints rows. */
static void run_refresh_case(refreshpoints_fn refreshpoints_of, const struct refresh_case* c) {
  int32_t starts[MAX_SERIES + 1];
  int32_t refresh[MAX_POINTS];
  int32_t positions[MAX_POINTS * MAX_SERIES];
  int32_t maxpoints = c->lengths[0];
  int32_t npoints = -1;
  int32_t s, k;

  starts[0] = 0;
  for (s = 0; s < c->nseries; ++s) {
    starts[s + 1] = starts[s] + c->lengths[s];
    if (c->lengths[s] < maxpoints) {
      maxpoints = c->lengths[s];
    }
  }
  refreshpoints_of(c->times, starts, refresh, &c->nseries, &npoints, positions, &maxpoints);

  expect(c->name, "npoints", npoints, c->npoints);
  if (npoints != c->npoints) {
    return;
  }
  for (k = 0; k < npoints; ++k) {
    expect(c->name, "refresh time", refresh[k], c->refresh[k]);
    for (s = 0; s < c->nseries; ++s) {
      expect(c->name, "count", positions[s * maxpoints + k], c->counts[k * c->nseries + s]);
    }
  }
  if (strcmp(c->name, "worked example") == 0) {
    printf("worked example through dlopen: npoints %ld, refresh", (long)npoints);
    for (k = 0; k < npoints; ++k) {
      printf(" %ld", (long)refresh[k]);
    }
    printf(", positions");
    for (k = 0; k < c->nseries * maxpoints; ++k) {
      printf(" %ld", (long)positions[k]);
    }
    printf("\n");
  }
}

/* dlsym returns an object pointer; copying its bytes is the portable way to a function pointer. */
static int look_up(void* library, const char* name, void* function, size_t size) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "does not export %s: %s\n", name, dlerror());
    return 0;
  }
  memcpy(function, &symbol, size);
  return 1;
}

int main(int argc, char** argv) {
  const int32_t times[] = {1, 3, 4, 8, 9, 2, 5, 6, 10};
  const int32_t starts[] = {0, 5, 9};
  nsmaller_fn nsmaller_of = NULL;
  refreshpoints_fn refreshpoints_of = NULL;
  void* library;
  size_t i;

  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  if (!look_up(library, "nsmaller", &nsmaller_of, sizeof nsmaller_of) ||
      !look_up(library, "refreshpoints", &refreshpoints_of, sizeof refreshpoints_of)) {
    return 1;
  }

  for (i = 0; i < sizeof refresh_cases / sizeof refresh_cases[0]; ++i) {
    run_refresh_case(refreshpoints_of, &refresh_cases[i]);
  }
  for (i = 0; i < sizeof nsmaller_cases / sizeof nsmaller_cases[0]; ++i) {
    const struct nsmaller_case* c = &nsmaller_cases[i];
    char name[64];
    snprintf(name, sizeof name, "nsmaller(%ld, %ld, %ld)", (long)c->first, (long)c->end,
             (long)c->limit);
    expect(name, "result", nsmaller_of(times, starts, c->first, c->end, c->limit), c->expected);
  }

  if (dlclose(library) != 0) {
    fprintf(stderr, "cannot unload %s: %s\n", argv[1], dlerror());
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
