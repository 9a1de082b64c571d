-- Who asked, as the business knows them: the administrators' list names the person.
ALTER TABLE device_access_requests ADD COLUMN requested_by_id TEXT NOT NULL DEFAULT '';
