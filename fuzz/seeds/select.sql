SELECT name, count(*) FROM t.db JOIN v USING (name) WHERE d > '2000-01-01' GROUP BY name ORDER BY 2
