#pragma once
// The loops that run on every pixel of every video frame are built three
// times: for AVX-512, for AVX2 and for plain x86-64, and the best one the
// processor has is chosen when the program starts. The engine is built
// without fused multiply-add (see CMakeLists.txt), so every version gives the
// same figures to the last bit.
//
//   [[LKE_VECTOR_LOOP]] void add_rows(const float* a, const float* b, float* out, int n);
#define LKE_VECTOR_LOOP gnu::target_clones("arch=x86-64-v4", "avx2", "default")
