-- Map-heavy work: ROUNDS rounds, each with N Int keys (i * 7919 mod 1000003) and N String
-- keys ("k" and i): insert i mod 1000 under each key, look every key up and sum the values,
-- delete the keys of the even i, then look every key up again and count those left. With the
-- argument "int" only the Int rounds run (the peer of maps_int.ovk).
local ROUNDS = 5
local N = 200000

local intOnly = arg[1] == "int"
local keys = {}
for i = 0, intOnly and -1 or N - 1 do
  keys[i] = "k" .. i
end

local function intRound()
  local m = {}
  for i = 0, N - 1 do
    m[(i * 7919) % 1000003] = i % 1000
  end
  local s = 0
  for i = 0, N - 1 do
    s = s + m[(i * 7919) % 1000003]
  end
  for i = 0, N - 1, 2 do
    m[(i * 7919) % 1000003] = nil
  end
  for i = 0, N - 1 do
    if m[(i * 7919) % 1000003] ~= nil then
      s = s + 1
    end
  end
  return s
end

local function strRound()
  local m = {}
  for i = 0, N - 1 do
    m[keys[i]] = i % 1000
  end
  local s = 0
  for i = 0, N - 1 do
    s = s + m[keys[i]]
  end
  for i = 0, N - 1, 2 do
    m[keys[i]] = nil
  end
  for i = 0, N - 1 do
    if m[keys[i]] ~= nil then
      s = s + 1
    end
  end
  return s
end

local total = 0
for _ = 1, ROUNDS do
  total = total + intRound()
  if not intOnly then
    total = total + strRound()
  end
end
print(string.format("%d", total))
