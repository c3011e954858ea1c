-- String building: a million short pieces appended to a buffer, the text split at its commas
-- and the pieces joined again with semicolons; repeated ROUNDS times. Prints the joined
-- length plus the number of pieces, summed over the rounds.
local ROUNDS = 3
local N = 1000000
local WORDS = { "alpha,", "be,", "gamma,", "d," }

local function build()
  local buf = {}
  for i = 0, N - 1 do
    buf[#buf + 1] = WORDS[i % 4 + 1]
  end
  return table.concat(buf)
end

local function split(text, sep)
  local pieces, start = {}, 1
  while true do
    local at = string.find(text, sep, start, true)
    if not at then break end
    pieces[#pieces + 1] = string.sub(text, start, at - 1)
    start = at + #sep
  end
  pieces[#pieces + 1] = string.sub(text, start)
  return pieces
end

local function round()
  local pieces = split(build(), ",")
  return #table.concat(pieces, ";") + #pieces
end

local total = 0
for _ = 1, ROUNDS do
  total = total + round()
end
print(string.format("%d", total))
