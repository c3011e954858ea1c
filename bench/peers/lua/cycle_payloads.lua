-- Two tables in a cycle that also holds a table of N integers (the first argument), made and
-- dropped R times (the second); each payload is a fresh copy. Checksum R.
local n, rounds = tonumber(arg[1]), tonumber(arg[2])
local template = {}
for i = 1, n do template[i] = 0 end
for _ = 1, rounds do
  local x = {}
  x[1] = table.move(template, 1, n, 1, {})
  local y = {x}
  x[2] = y
end
print(rounds)
