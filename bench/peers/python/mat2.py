# A 512x512 matrix as one flat list: cell (r, c) = (r*512 + c) mod 1000 filled by index, then
# summed by iteration; ROUNDS rounds on one list.
ROUNDS = 16
N = 512


def fill(m):
    for r in range(N):
        for c in range(N):
            m[r * N + c] = (r * N + c) % 1000


def total_of(m):
    s = 0
    for v in m:
        s += v
    return s


def main():
    m = [0] * (N * N)
    total = 0
    for _ in range(ROUNDS):
        fill(m)
        total += total_of(m)
    print(total)


main()
