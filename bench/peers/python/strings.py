# String building: a million short pieces appended to a buffer, the text split at its commas
# and the pieces joined again with semicolons; repeated ROUNDS times. Prints the joined length
# plus the number of pieces, summed over the rounds.
ROUNDS = 3
N = 1000000
WORDS = ["alpha,", "be,", "gamma,", "d,"]


def build():
    buf = []
    for i in range(N):
        buf.append(WORDS[i % 4])
    return "".join(buf)


def one_round():
    pieces = build().split(",")
    return len(";".join(pieces)) + len(pieces)


total = 0
for _ in range(ROUNDS):
    total += one_round()
print(total)
