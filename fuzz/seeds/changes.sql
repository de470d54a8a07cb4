UPDATE t.db SET n = n + 1 WHERE name LIKE 'a%';
DELETE FROM t WHERE id = 2;
INSERT INTO t.db (name) SELECT upper(name) FROM v
