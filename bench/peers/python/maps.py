# Map-heavy work: ROUNDS rounds, each with N Int keys (i * 7919 mod 1000003) and N String
# keys ("k" and i): insert i mod 1000 under each key, look every key up and sum the values,
# delete the keys of the even i, then look every key up again and count those left.
ROUNDS = 5
N = 200000


def int_round():
    m = {}
    for i in range(N):
        m[(i * 7919) % 1000003] = i % 1000
    s = 0
    for i in range(N):
        s += m[(i * 7919) % 1000003]
    for i in range(0, N, 2):
        del m[(i * 7919) % 1000003]
    for i in range(N):
        if (i * 7919) % 1000003 in m:
            s += 1
    return s


def str_round(keys):
    m = {}
    for i in range(N):
        m[keys[i]] = i % 1000
    s = 0
    for i in range(N):
        s += m[keys[i]]
    for i in range(0, N, 2):
        del m[keys[i]]
    for i in range(N):
        if keys[i] in m:
            s += 1
    return s


def main():
    keys = ["k" + str(i) for i in range(N)]
    total = 0
    for _ in range(ROUNDS):
        total += int_round() + str_round(keys)
    print(total)


main()
